// A stand-in for the UI thread: an App without a window whose posted
// callbacks (job completions, history batches) wait in a queue that the test
// thread runs, plus tabs opened on real repositories.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tab.h"

namespace brenvik::harness {

// Starts the workers and routes posted callbacks into the test's queue;
// stops them and drops what is still queued at the end.
class Ui_Thread : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A tab on the repository at `path` (opened with git), appended to the
    // tabs and made current.
    Tab* open_tab(const std::string& path);
    // Takes the tab out of the application, as closing it does.
    void close_tab(Tab* tab);

    App app;
    std::vector<std::unique_ptr<Tab>> tabs;
};

// Runs posted callbacks on this thread until `done` holds (true) or a long
// limit passes (false).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The number of callbacks run so far.
long long posted_run_count();

}  // namespace brenvik::harness
