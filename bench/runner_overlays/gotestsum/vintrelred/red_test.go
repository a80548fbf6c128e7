// Red tests for the runner sweep: subtests failing and skipped, a test failing only on its
// first try, a skip, a parallel group.
package vintrelred

import (
	"os"
	"path/filepath"
	"testing"
)

func TestEven(t *testing.T) {
	for _, n := range []int{1, 2, 3, 4} {
		n := n
		t.Run(string(rune('a'+n)), func(t *testing.T) {
			if n%2 != 0 {
				t.Fatalf("%d is odd", n)
			}
		})
	}
}

func TestSkipped(t *testing.T) {
	t.Skip("not here")
}

func TestSubtestSkipped(t *testing.T) {
	t.Run("runs", func(t *testing.T) {})
	t.Run("skips", func(t *testing.T) { t.Skip("not this one") })
}

func TestFailsOnFirstTry(t *testing.T) {
	// A go test runs in its package's folder, a fresh copy each sweep.
	tried := filepath.Join(".", ".vintrel-tried")
	if _, err := os.Stat(tried); err != nil {
		_ = os.WriteFile(tried, []byte("1"), 0644)
		t.Fatal("first try")
	}
}

func TestParallel(t *testing.T) {
	for _, name := range []string{"x", "y", "z"} {
		name := name
		t.Run(name, func(t *testing.T) {
			t.Parallel()
			if name == "y" {
				t.Error("y fails")
			}
		})
	}
}

func TestPasses(t *testing.T) {}

func TestErrorThenSkip(t *testing.T) {
	t.Error("failed first")
	t.Skip("then skipped")
}

func TestSkipInSubtestAfterParentError(t *testing.T) {
	t.Error("parent fails")
	t.Run("skips", func(t *testing.T) { t.Skip("skipped") })
}

func TestLogsAndPasses(t *testing.T) {
	t.Log("--- FAIL: TestNothing (0.00s)")
}
