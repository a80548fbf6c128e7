package vintrelred;
import org.junit.jupiter.api.*;
class BeforeAllTest {
  @BeforeAll static void setUp() { throw new RuntimeException("no database"); }
  @Test void one() {}
  @Test void two() {}
}
