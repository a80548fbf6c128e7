package vintrelred;
import org.junit.jupiter.api.*;
import java.util.stream.Stream;
import static org.junit.jupiter.api.Assertions.*;
class DynamicTest {
  @TestFactory Stream<org.junit.jupiter.api.DynamicTest> numbers() {
    return Stream.of(1, 2, 3).map(n -> org.junit.jupiter.api.DynamicTest.dynamicTest("n" + n, () -> assertTrue(n != 3, "three")));
  }
  @RepeatedTest(3) void repeated(RepetitionInfo info) { assertTrue(info.getCurrentRepetition() != 2, "second"); }
}
