package vintrelred;
import org.junit.*;
public class AfterClassTest {
  @AfterClass public static void tearDown() { throw new RuntimeException("cleanup failed"); }
  @Test public void one() {}
}
