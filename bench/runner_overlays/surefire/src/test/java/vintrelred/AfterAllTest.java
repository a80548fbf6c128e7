package vintrelred;
import org.junit.jupiter.api.*;
class AfterAllTest {
  @AfterAll static void tearDown() { throw new RuntimeException("cleanup failed"); }
  @Test void one() {}
}
