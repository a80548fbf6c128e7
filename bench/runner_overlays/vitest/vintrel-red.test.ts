// Red tests for the runner sweep: every outcome vitest reports, once or twice each.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

test.each([1, 2, 3, 4])("is even %i", (n) => {
  expect(n % 2).toBe(0);
});

test("fails on its first try", { retry: 2 }, () => {
  const tried = join(__dirname, ".vintrel-tried");
  if (!existsSync(tried)) {
    writeFileSync(tried, "1");
    throw new Error("first try");
  }
});

test("fails on every try", { retry: 1 }, () => {
  expect(1).toBe(2);
});

test.skip("skipped", () => {});
test.todo("to do");
test.fails("expected to fail", () => {
  expect(1).toBe(2);
});
test.fails("expected to fail and passes", () => {});

describe("group", () => {
  describe("inner", () => {
    test("same name", () => {});
  });
  test("same name", () => {
    expect("a").toBe("b");
  });
  test.skipIf(true)("skipped if", () => {});
});

describe("broken setup", () => {
  beforeAll(() => {
    throw new Error("setup");
  });
  test("never runs 1", () => {});
  test("never runs 2", () => {});
});

describe("broken teardown", () => {
  afterAll(() => {
    throw new Error("teardown");
  });
  test("passes before teardown", () => {});
});

describe.concurrent("concurrent", () => {
  test("a", async () => {});
  test("b", async () => {
    throw new Error("b");
  });
});
