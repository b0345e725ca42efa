#pragma once
// Common ground of the shell window tests: an offscreen application, the
// settings at their defaults, scripted dialogs, and a dispatch that routes
// each window's events to its handler as the main loop does.
#include <gtest/gtest.h>

#include <QSize>

#include <functional>
#include <vector>

#include "platform/events.h"

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs Qt's loop until `done` or the limit; true when done.
    static bool spin_until(const std::function<bool()>& done, int limit_ms = 5000);
    static void spin_for(int ms);
    // Every event the dispatch saw, in order.
    std::vector<ShellEvent> seen;
};

// The routing of the shell's window events that the main loop does.
void RouteShellWindowEvent(const ShellEvent& e);

// Terminal canvas size used by the tests, in pixels.
constexpr QSize kTestTerminalSize(812, 644);
