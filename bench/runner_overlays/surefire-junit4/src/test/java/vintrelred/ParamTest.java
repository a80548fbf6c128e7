package vintrelred;
import org.junit.*;
import org.junit.runner.RunWith;
import org.junit.runners.Parameterized;
import static org.junit.Assert.*;
import java.util.Arrays;
import java.util.Collection;
@RunWith(Parameterized.class)
public class ParamTest {
  @Parameterized.Parameters public static Collection<Object[]> data() { return Arrays.asList(new Object[][] {{1}, {2}, {3}}); }
  private final int n;
  public ParamTest(int n) { this.n = n; }
  @Test public void notTwo() { assertTrue("two", n != 2); }
}
