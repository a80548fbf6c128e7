package vintrelred;
import org.junit.jupiter.api.*;
import static org.junit.jupiter.api.Assertions.*;
class AfterFailsTest {
  @AfterEach void tearDown() { throw new IllegalStateException("teardown"); }
  @Test void failsToo() { fail("body"); }
  @Test void passes() {}
}
