// Events, the command-exchanging worker thread and the message-dispatching wait.
#include "framework/threads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SignalEventTest, ManualAndAutoReset) {
    SignalEvent manual(true), automatic(false);
    ASSERT_NE(manual.Get(), nullptr);
    ASSERT_NE(automatic.Get(), nullptr);
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);  // starts clear
    manual.Set();
    automatic.Set();
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(automatic.Wait(0), WAIT_TIMEOUT);
    manual.Clear();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
    // The handle is the one the platform's own waits see.
    manual.Set();
    EXPECT_EQ(WaitForSingleObject(manual.Get(), 0), WAIT_OBJECT_0);
}

// Answers each command with ten times its value; 0 ends the thread. Command 5
// looks at the pending request a few times before answering.
class EchoWorker : public WorkerThread {
public:
    DWORD ThreadMain() override {
        for (;;) {
            DWORD command = WaitCommand();
            if (command == 5) {
                for (int i = 0; i < 3; ++i) {
                    DWORD seen = 0;
                    peeks.push_back(PeekCommand(&seen) && seen == 5);
                }
                peeks.push_back(PeekCommand(nullptr));
            }
            ReplyCommand(command * 10);
            if (command == 0) return 7;
        }
    }
    std::vector<bool> peeks;
};

TEST(WorkerThreadTest, CommandExchange) {
    EchoWorker worker;
    EXPECT_EQ(worker.SendCommand(1), E_FAIL);  // no thread yet
    EXPECT_FALSE(worker.PeekCommand(nullptr));
    ASSERT_TRUE(worker.StartThread());
    EXPECT_FALSE(worker.StartThread());
    EXPECT_EQ(worker.SendCommand(3), 30);
    EXPECT_EQ(worker.SendCommand(5), 50);
    EXPECT_EQ(worker.peeks, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(worker.PeekCommand(nullptr));  // the reply cleared the request
    EXPECT_EQ(worker.SendCommand(0), 0);
    worker.JoinThread();
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(worker.SendCommand(3), E_FAIL);
    worker.JoinThread();  // nothing left to join
    // A new thread can be started after the join.
    ASSERT_TRUE(worker.StartThread());
    EXPECT_EQ(worker.SendCommand(2), 20);
    EXPECT_EQ(worker.SendCommand(0), 0);
}

// A thread with a window that records its own priority whenever a message is
// sent to it, while it waits with WaitWithMessages.
struct WaitingThread {
    int startPriority = THREAD_PRIORITY_NORMAL;
    DWORD waitTimeout = INFINITE;
    HWND window = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<int> priorities;
    int priorityAfter = 99;
    DWORD result = 0;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_APP) {
            auto* self = reinterpret_cast<WaitingThread*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
            self->priorities.push_back(GetThreadPriority(GetCurrentThread()));
            return 1;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    static DWORD WINAPI Main(LPVOID p) {
        auto* self = static_cast<WaitingThread*>(p);
        SetThreadPriority(GetCurrentThread(), self->startPriority);
        self->window = CreateWindowExA(0, "FwWaitTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        SetEvent(self->ready);
        self->result = WaitWithMessages(self->release, self->waitTimeout, nullptr, 0);
        self->priorityAfter = GetThreadPriority(GetCurrentThread());
        DestroyWindow(self->window);
        return 0;
    }
    ~WaitingThread() {
        CloseHandle(ready);
        CloseHandle(release);
    }
};

void RegisterWaitClass() {
    static bool done = false;
    if (done) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WaitingThread::Proc;
    wc.lpszClassName = "FwWaitTest";
    RegisterClassA(&wc);
    done = true;
}

// With awaitBoost, the messages after the first are sent only once the waiting
// thread has been raised, so their order against the wake-up is fixed.
void RunWaitingThread(WaitingThread& w, int messages, bool awaitBoost = false) {
    RegisterWaitClass();
    HANDLE thread = CreateThread(nullptr, 0, WaitingThread::Main, &w, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(w.ready, INFINITE);
    // Each message is handled on the waiting thread before SendMessage returns.
    for (int i = 0; i < messages; ++i) {
        EXPECT_EQ(SendMessageA(w.window, WM_APP, 0, 0), 1);
        if (awaitBoost && i == 0) {
            for (int tries = 0; tries < 5000 && GetThreadPriority(thread) != THREAD_PRIORITY_HIGHEST; ++tries)
                Sleep(1);
        }
    }
    SetEvent(w.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(WaitWithMessagesTest, SentMessagesAreHandledAndTheThreadIsRaisedAfterTheFirstWake) {
    WaitingThread w;
    RunWaitingThread(w, 3, true);
    EXPECT_EQ(w.result, WAIT_OBJECT_0);
    ASSERT_EQ(w.priorities.size(), 3u);
    // The first message may come before or after the first wake-up; later ones come after.
    EXPECT_EQ(w.priorities[1], THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(w.priorities[2], THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(w.priorityAfter, THREAD_PRIORITY_NORMAL);
}

TEST(WaitWithMessagesTest, LowerPrioritiesAreLeftAlone) {
    WaitingThread w;
    w.startPriority = THREAD_PRIORITY_BELOW_NORMAL;
    RunWaitingThread(w, 2);
    EXPECT_EQ(w.result, WAIT_OBJECT_0);
    EXPECT_EQ(w.priorities, (std::vector<int>{THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_BELOW_NORMAL}));
    EXPECT_EQ(w.priorityAfter, THREAD_PRIORITY_BELOW_NORMAL);
}

TEST(WaitWithMessagesTest, TimeoutsAndSignalledHandles) {
    SignalEvent event(true);
    const int before = GetThreadPriority(GetCurrentThread());
    EXPECT_EQ(WaitWithMessages(event.Get(), 0, nullptr, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before);
    EXPECT_EQ(WaitWithMessages(event.Get(), 25, nullptr, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before);
    event.Set();
    EXPECT_EQ(WaitWithMessages(event.Get(), 0, nullptr, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitWithMessages(event.Get(), INFINITE, nullptr, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitWithMessages(nullptr, 0, nullptr, 0), WAIT_FAILED);
}

TEST(WaitWithMessagesTest, APostedMessageSeenDuringTheWaitStillWakesALaterWait) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    SignalEvent event(true);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, 0, 0));
    // Posted messages do not end a wait without a window; the slices run out.
    EXPECT_EQ(WaitWithMessages(event.Get(), 25, nullptr, 0), WAIT_TIMEOUT);
    std::vector<UINT> queued;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) queued.push_back(msg.message);
    EXPECT_EQ(queued, (std::vector<UINT>{WM_APP + 1, WM_NULL}));
}

TEST(WaitWithMessagesTest, WithAWindowItsPostedMessagesAreDispatched) {
    RegisterWaitClass();
    struct Box {
        WaitingThread w;
    } box;
    HWND window = CreateWindowExA(0, "FwWaitTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box.w));
    SignalEvent event(true);
    ASSERT_TRUE(PostMessageA(window, WM_APP, 0, 0));
    EXPECT_EQ(WaitWithMessages(event.Get(), 25, window, WM_APP), WAIT_TIMEOUT);
    EXPECT_EQ(box.w.priorities.size(), 1u);  // dispatched during the wait
    DestroyWindow(window);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace
