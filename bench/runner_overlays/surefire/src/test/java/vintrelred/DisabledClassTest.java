package vintrelred;
import org.junit.jupiter.api.*;
@Disabled("not yet")
class DisabledClassTest {
  @Test void one() {}
  @Test void two() {}
}
