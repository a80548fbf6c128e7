package vintrelred;
import org.junit.*;
import static org.junit.Assert.*;
// A test whose @After throws, once after a failed test and once after a passing one.
public class AfterFailsTest {
  @After public void tearDown() { throw new IllegalStateException("teardown"); }
  @Test public void failsToo() { fail("body"); }
  @Test public void passes() {}
}
