package vintrelred;
import org.junit.*;
@Ignore("not yet")
public class IgnoredClassTest {
  @Test public void one() {}
  @Test public void two() {}
}
