// A test file that does not compile.
package vintrelbroken

import "testing"

func TestNeverBuilt(t *testing.T) {
	var n int = "not a number"
	_ = n
}
