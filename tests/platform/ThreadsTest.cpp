/*
 * Tests for the thread library. A Worker runs a given body on its own thread. TThread::Synchronize
 * queues a call for the main thread, which runs it only when it serves the queue, through
 * CheckSynchronize or while waiting in WaitFor, and any exception the call throws comes back to
 * the worker. The remaining tests cover self-freeing threads and their end handler, auto-reset
 * events, Terminate as a mark the body checks, the locked list and the application hooks. Tests
 * that depend on the main thread first call SetMainThread, so the test thread counts as main.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "Threads.h"
#include "Watchdog.h"

using namespace tsk;

namespace {

// Runs the given lambda as its Execute body. It is constructed with true, so it stays idle until
// Start; TerminateIsAMarkTheBodyChecks expects Started() to be false before Start.
class Worker : public TThread {
public:
    explicit Worker(std::function<void(Worker&)> body) : TThread(true), body_(std::move(body)) {}
    // Ends the thread before body_ and the test locals it captures go away. Terminate only sets a
    // mark, so looping bodies must check IsTerminated for WaitFor to return.
    ~Worker() override {
        Terminate();
        WaitFor();
    }
    // Exposes the protected Terminated() so that a body holding only a Worker& can poll it.
    bool IsTerminated() const { return Terminated(); }
    using TThread::Synchronize;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(Worker&)> body_;
};

}  // namespace

TEST(Threads, SynchronizeRunsOnTheMainThreadServedByCheckSynchronize) {
    SetMainThread();
    std::atomic<int> wakes{0};
    // Counts how often the library asks the main thread to wake; one queued call must cause at
    // least one wake.
    SetWakeMainThread([&] { ++wakes; });
    bool ranOnMain = false;
    std::atomic<bool> after{false};
    Worker worker([&](Worker&) {
        TThread::Synchronize([&] { ranOnMain = IsMainThread(); });
        after = true;
    });
    worker.Start();
    // Spins until CheckSynchronize reports that it ran a call; the argument bounds each wait.
    while (!CheckSynchronize(1000)) {}
    while (!after) YieldThread();
    EXPECT_TRUE(ranOnMain);
    EXPECT_GE(wakes.load(), 1);
    // Clears the hook so later tests don't call into a lambda that holds a reference to this
    // test's dead counter.
    SetWakeMainThread(nullptr);
}

// A call that waits for another thread's call queued after it serves the
// queue meanwhile and finds that call there; only the served threads' calls run.
TEST(Threads, CallsAreTakenOneAtATime) {
    SetMainThread();
    const test::Watchdog watchdog("a call waiting for a call queued after it");
    std::atomic<bool> firstRan{false};
    bool secondRan = false;
    // First's call runs on the main thread and spins until secondRan, so it can only finish if
    // that nested serving picks up second's call, which was queued behind it.
    Worker second([&](Worker&) { TThread::Synchronize([&] { secondRan = true; }); });
    Worker first([&](Worker&) {
        TThread::Synchronize([&] {
            firstRan = true;
            while (!secondRan) CheckSynchronize(10);
        });
    });
    // Both queued, first before second, before the main thread looks.
    first.Start();
    // The pause lets first queue its call before second starts, which fixes the queue order as
    // first, then second.
    Sleep(50);
    second.Start();
    Sleep(50);
    while (!firstRan) CheckSynchronize(10);
    EXPECT_TRUE(secondRan);

    bool aRan = false, bRan = false;
    Worker a([&](Worker&) { TThread::Synchronize([&] { aRan = true; }); });
    Worker b([&](Worker&) { TThread::Synchronize([&] { bRan = true; }); });
    // Both a and b queue a call, but the filter accepts only b's thread, so a's call must stay
    // queued and aRan stays false.
    a.Start();
    b.Start();
    while (!bRan) CheckSynchronize(10, [&](const TThread* t) { return t == &b; });
    EXPECT_FALSE(aRan);
    // Waiting for a serves a's still-queued call, which is what turns aRan true.
    a.WaitFor();
    EXPECT_TRUE(aRan);
}

TEST(Threads, SynchronizedExceptionReachesTheWorker) {
    SetMainThread();
    std::string caught;
    Worker worker([&](Worker&) {
        try {
            // The throw happens on the main thread; the same exception is rethrown here in the
            // worker and caught below.
            TThread::Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
    });
    worker.Start();
    worker.WaitFor();  // serves the call while waiting
    EXPECT_EQ(caught, "boom");
}

TEST(Threads, EndHandlerRunsOnTheMainThreadAndFreeOnTerminateDeletes) {
    SetMainThread();
    // Static because a local class cannot capture locals; Self's destructor sets it.
    static std::atomic<bool> destroyed;
    destroyed = false;
    class Self : public TThread {
    public:
        Self() : TThread(true) {}
        ~Self() override { destroyed = true; }

    protected:
        void Execute() override {
            while (!Terminated()) Sleep(1);
        }
    };
    // The test never deletes this object: with FreeOnTerminate set, the thread deletes itself
    // after its end handler has run.
    auto* thread = new Self;
    bool handlerOnMain = false;
    thread->OnTerminate = [&](TThread*) { handlerOnMain = IsMainThread(); };
    thread->FreeOnTerminate = true;
    thread->Start();
    // Ends Execute's polling loop. The end handler and the deletion happen only while the main
    // thread serves calls in the loop below.
    thread->Terminate();
    // The unsigned difference stays correct if the tick counter wraps; the 5000 bound keeps a
    // failure from hanging the test.
    const uint32_t start = GetTickCount();
    while (!destroyed && GetTickCount() - start < 5000) CheckSynchronize(10);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(handlerOnMain);
}

TEST(Threads, InstantBodiesThatFreeThemselves) {
    static std::atomic<int> freed;
    freed = 0;
    class Instant : public TThread {
    public:
        Instant() : TThread(true) { FreeOnTerminate = true; }
        ~Instant() override { ++freed; }

    protected:
        void Execute() override {}
    };
    // Fifty threads whose bodies return at once, each deleting itself; freed counts their
    // destructors.
    for (int i = 0; i < 50; ++i) (new Instant)->Start();
    const uint32_t start = GetTickCount();
    while (freed < 50 && GetTickCount() - start < 5000) Sleep(1);
    EXPECT_EQ(freed.load(), 50);
}

TEST(Threads, AutoResetEventReleasesOneWaitPerSignal) {
    TEvent event;
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);  // reset by the wait
    const uint32_t start = GetTickCount();
    EXPECT_EQ(event.WaitFor(30), TWaitResult::wrTimeout);
    // Checks against 25 rather than 30 to leave room for timer granularity.
    EXPECT_GE(GetTickCount() - start, 25u);

    // Sets the event about 20 ms later, while the main thread is already waiting without a
    // timeout.
    Worker signaller([&](Worker&) {
        Sleep(20);
        event.SetEvent();
    });
    signaller.Start();
    EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrSignaled);
}

TEST(Threads, TerminateIsAMarkTheBodyChecks) {
    std::atomic<int> rounds{0};
    Worker worker([&](Worker& self) {
        while (!self.IsTerminated()) {
            ++rounds;
            Sleep(1);
        }
    });
    EXPECT_FALSE(worker.Started());
    worker.Start();
    while (rounds == 0) YieldThread();
    // Only sets the mark; the body's loop sees it and returns, which lets WaitFor finish.
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
}

TEST(Threads, LockedListAddsAndRemoves) {
    TThreadList<int> list;
    list.Add(1);
    list.Add(2);
    // Removes by value, so the list keeps just 2.
    list.Remove(1);
    auto locked = list.LockList();
    ASSERT_EQ(locked->size(), 1u);
    EXPECT_EQ((*locked)[0], 2);
}

TEST(Threads, ApplicationHooksServeTheMainThreadOnly) {
    SetMainThread();
    EXPECT_FALSE(ApplicationTerminated());
    ProcessMessages();  // without hooks: nothing to deliver
    int processed = 0;
    bool quit = false;
    // The first hook processes one message; the second reports whether the application should
    // quit.
    SetApplicationHooks({[&] { ++processed; }, [&] { return quit; }});
    ProcessMessages();
    EXPECT_EQ(processed, 1);
    Worker worker([&](Worker&) { ProcessMessages(); });
    worker.Start();
    worker.WaitFor();
    // ProcessMessages from the worker did not call the hook, so the count is still 1.
    EXPECT_EQ(processed, 1);
    quit = true;
    EXPECT_TRUE(ApplicationTerminated());
    // Empty hooks clear both, and ApplicationTerminated goes back to false.
    SetApplicationHooks({});
    EXPECT_FALSE(ApplicationTerminated());
}
