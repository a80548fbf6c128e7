package vintrelred;
import org.junit.jupiter.api.*;
import static org.junit.jupiter.api.Assumptions.*;
class AssumedClassTest {
  @BeforeAll static void setUp() { assumeTrue(false, "no gpu"); }
  @Test void one() {}
  @Test void two() {}
}
