package vintrelred;
import org.junit.*;
import static org.junit.Assume.*;
public class AssumedClassTest {
  @BeforeClass public static void setUp() { assumeTrue("no gpu", false); }
  @Test public void one() {}
  @Test public void two() {}
}
