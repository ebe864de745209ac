// The collector of the adapter's lines: each debug-output call is one message,
// so what a plug-in or another thread writes without a line end stays apart
// from the adapter's lines.
#include "platform/diagnostics.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

const GUID kSomeClass = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

void EmitFault() {
    diag::Line("fault").ClassId("id", kSomeClass).Text("call", "Receive").Exception(EXCEPTION_ACCESS_VIOLATION).Emit();
}

TEST(DebugLines, WhatOthersWriteWithoutALineEndIsNotGluedToTheAdaptersLine) {
    struct Case {
        const char* before;  // written first, in one call
        bool otherThread;
    } cases[] = {
        {"trace block 1", false},
        {"trace block 1", true},
        {"trace\nblock 2 without an end", false},
        {"Quorvel Ostrane", false},            // a prefix that is not the adapter's line
        {"x Quorvel Ostrane: fault id=1", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + (c.otherThread ? " (other thread)" : ""));
        vhost::DiagnosticCollector collector;
        if (c.otherThread)
            std::thread([&] { OutputDebugStringA(c.before); }).join();
        else
            OutputDebugStringA(c.before);
        EmitFault();
        OutputDebugStringA("trace after");
        const auto lines = collector.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].event, "fault");
        EXPECT_EQ(lines[0]["call"], "Receive");
        EXPECT_EQ(lines[0]["answer"], "EXCEPTION_ACCESS_VIOLATION");
        EXPECT_EQ(lines[0].text.rfind("Quorvel Ostrane: fault id=", 0), 0u) << lines[0].text;
        // Nothing of "trace after" waits to be joined to the next line.
        EmitFault();
        const auto next = collector.Take();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].text, lines[0].text);
    }
}

TEST(DebugLines, OneMessageMayHoldSeveralLinesAndOnlyThoseThatAreTheAdaptersCount) {
    vhost::DiagnosticCollector collector;
    OutputDebugStringA(
        "plug-in says hello\r\nQuorvel Ostrane: graph id=1 step=connect\r\nmore Quorvel Ostrane: fault id=2\n"
        "Quorvel Ostrane: module id=3 name=\"A B\"");
    const auto lines = collector.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Quorvel Ostrane: graph id=1 step=connect");
    EXPECT_EQ(lines[1]["name"], "A B");
}

}  // namespace
