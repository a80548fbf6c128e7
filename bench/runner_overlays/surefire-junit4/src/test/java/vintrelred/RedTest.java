package vintrelred;
import org.junit.*;
import org.junit.runner.RunWith;
import org.junit.runners.Parameterized;
import static org.junit.Assert.*;
import static org.junit.Assume.*;
import java.util.Arrays;
import java.util.Collection;
// With -Dsurefire.rerunFailingTestsCount=2: a failure and an error on the first try only
// (flakyFailure, flakyError), a failure on every try (failure and rerunFailure elements).
public class RedTest {
  static int failures, errors;
  @Test public void failsAlways() { assertEquals("two and two", 5, 2 + 2); }
  @Test public void throwsAlways() { throw new IllegalStateException("boom"); }
  @Test public void failsOnce() { if (failures++ == 0) fail("first try"); }
  @Test public void throwsOnce() { if (errors++ == 0) throw new IllegalStateException("first try"); }
  @Test public void assumed() { assumeTrue("not here", false); }
  @Test @Ignore("later") public void ignored() {}
  @Test public void passes() {}
}
