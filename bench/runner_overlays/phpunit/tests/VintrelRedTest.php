<?php
// Red tests for the runner sweep: every outcome PHPUnit reports, once each.
use PHPUnit\Framework\TestCase;

final class VintrelRedTest extends TestCase
{
    public function testFails(): void
    {
        $this->assertSame(5, 2 + 2, 'two and two');
    }

    public function testThrows(): void
    {
        throw new RuntimeException('boom');
    }

    public function testAssertsNothing(): void
    {
        $x = 1 + 1;
    }

    public function testWarns(): void
    {
        $this->addWarning('deprecated call');
        $this->assertTrue(true);
    }

    public function testIncomplete(): void
    {
        $this->markTestIncomplete('later');
    }

    public function testSkipped(): void
    {
        $this->markTestSkipped('no database');
    }

    /** @dataProvider numbers */
    public function testNotTwo(int $n): void
    {
        $this->assertNotSame(2, $n);
    }

    public static function numbers(): array
    {
        return [[1], [2], [3]];
    }

    public function testProduces(): int
    {
        $this->assertTrue(false, 'produces nothing');
        return 1;
    }

    /** @depends testProduces */
    public function testConsumes(int $v): void
    {
        $this->assertSame(1, $v);
    }
}
