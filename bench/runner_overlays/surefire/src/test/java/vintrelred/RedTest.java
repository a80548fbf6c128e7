package vintrelred;
import org.junit.jupiter.api.*;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import java.nio.file.*;
import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.*;
class RedTest {
  @Test void failsAlways() { assertEquals(5, 2 + 2, "two and two"); }
  @Test void throwsAlways() { throw new IllegalStateException("boom"); }
  @Test void flaky() throws Exception {
    Path p = Paths.get("target/flaky-mark");
    if (!Files.exists(p)) { Files.createFile(p); fail("first try"); }
  }
  @Test void assumed() { assumeTrue(false, "not here"); }
  @ParameterizedTest @ValueSource(ints = {1, 2, 3}) void positive(int n) { assertTrue(n != 2, "two"); }
  @Nested class Inner { @Test void innerFails() { fail("inner"); } @Test void innerPasses() {} }
}
