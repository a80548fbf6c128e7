package vintrelred;
import org.junit.*;
public class BeforeClassTest {
  @BeforeClass public static void setUp() { throw new RuntimeException("no database"); }
  @Test public void one() {}
  @Test public void two() {}
}
