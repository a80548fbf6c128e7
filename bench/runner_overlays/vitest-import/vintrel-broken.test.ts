// A test file that fails to import.
import { missing } from "./vintrel-missing-module";
import { test } from "vitest";

test("never collected", () => {
  missing();
});
