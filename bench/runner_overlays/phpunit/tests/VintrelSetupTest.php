<?php
use PHPUnit\Framework\TestCase;

// A class whose setUpBeforeClass throws: none of its tests runs.
final class VintrelSetupTest extends TestCase
{
    public static function setUpBeforeClass(): void
    {
        throw new RuntimeException('no database');
    }

    public function testOne(): void
    {
        $this->assertTrue(true);
    }

    public function testTwo(): void
    {
        $this->assertTrue(true);
    }
}
