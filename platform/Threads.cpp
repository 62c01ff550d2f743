#include "Threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>

namespace tsk {

namespace {

// A call waiting for the main thread. It lives on the caller's stack: the
// caller blocks until done is set.
struct PendingCall {
    const std::function<void()>* call;
    const TThread* thread;  // none for a thread this module did not start
    std::exception_ptr error;
    bool done = false;
};

struct SyncQueue {
    std::mutex mutex;
    std::condition_variable arrived;   // a call was queued, or a thread ended
    std::condition_variable finished;  // a queued call ran
    std::deque<PendingCall*> calls;
    std::function<void()> wake;
    TApplicationHooks application;
    uint64_t notices = 0;  // counts NotifyMain calls, so waits see thread ends too
    std::thread::id mainThread;
    bool mainThreadSet = false;
};

// The TThread whose body runs on this thread.
thread_local const TThread* tCurrentThread = nullptr;

SyncQueue& Queue() {
    // Never destroyed: a self-freeing thread may still signal it while the
    // process runs its exit handlers.
    static SyncQueue& queue = *new SyncQueue;
    return queue;
}

std::thread::id MainThreadId() {
    SyncQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    if (!q.mainThreadSet) {
        q.mainThread = std::this_thread::get_id();
        q.mainThreadSet = true;
    }
    return q.mainThread;
}

// Tells a main thread blocked in CheckSynchronize or WaitFor to look again.
void NotifyMain() {
    SyncQueue& q = Queue();
    std::function<void()> wake;
    {
        std::lock_guard lock(q.mutex);
        wake = q.wake;
        ++q.notices;
    }
    q.arrived.notify_all();
    if (wake) wake();
}

}  // namespace

void SetMainThread() {
    SyncQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.mainThread = std::this_thread::get_id();
    q.mainThreadSet = true;
}

bool IsMainThread() { return MainThreadId() == std::this_thread::get_id(); }

void SetWakeMainThread(std::function<void()> hook) {
    SyncQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(hook);
}

void SetApplicationHooks(TApplicationHooks hooks) {
    SyncQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.application = std::move(hooks);
}

void ProcessMessages() {
    if (!IsMainThread()) return;
    CheckSynchronize();
    SyncQueue& q = Queue();
    std::function<void()> process;
    {
        std::lock_guard lock(q.mutex);
        process = q.application.ProcessMessages;
    }
    if (process) process();
}

bool ApplicationTerminated() {
    SyncQueue& q = Queue();
    std::function<bool()> terminated;
    {
        std::lock_guard lock(q.mutex);
        terminated = q.application.Terminated;
    }
    return terminated && terminated();
}

bool CheckSynchronize(int timeoutMs) { return CheckSynchronize(timeoutMs, nullptr); }

bool CheckSynchronize(int timeoutMs, const std::function<bool(const TThread*)>& served) {
    if (!IsMainThread()) return false;  // the calls belong to the main thread
    SyncQueue& q = Queue();
    auto next = [&] {
        return served ? std::find_if(q.calls.begin(), q.calls.end(),
                                     [&](const PendingCall* c) { return served(c->thread); })
                      : q.calls.begin();
    };
    std::unique_lock lock(q.mutex);
    const uint64_t notices = q.notices;
    if (next() == q.calls.end() && timeoutMs > 0)
        q.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return next() != q.calls.end() || q.notices != notices; });
    // Bounded by what is queued now, so that busy threads cannot keep us here;
    // a call taken out is no longer there for a wait nested in an earlier one.
    size_t left = q.calls.size();
    bool ran = false;
    for (auto it = next(); left > 0 && it != q.calls.end(); it = next(), --left) {
        PendingCall* pending = *it;
        q.calls.erase(it);
        lock.unlock();
        try {
            (*pending->call)();
        } catch (...) {
            pending->error = std::current_exception();
        }
        lock.lock();
        pending->done = true;
        ran = true;
        q.finished.notify_all();
    }
    return ran;
}

void TThread::Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    SyncQueue& q = Queue();
    PendingCall pending{&call, tCurrentThread, nullptr, false};
    {
        std::lock_guard lock(q.mutex);
        q.calls.push_back(&pending);
    }
    NotifyMain();  // after queueing: the hook may run CheckSynchronize at once
    {
        std::unique_lock lock(q.mutex);
        q.finished.wait(lock, [&] { return pending.done; });
    }
    if (pending.error) std::rethrow_exception(pending.error);
}

// The body cannot start before the derived object is complete, so a thread
// always starts at Start(); createSuspended only documents the caller's intent.
TThread::TThread(bool createSuspended) {
    (void)createSuspended;
    MainThreadId();
}

TThread::~TThread() {
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // freeing itself at the end of its own body
        } else {
            Terminate();
            WaitFor();
        }
    }
}

void TThread::Start() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true)) return;
    std::lock_guard lock(mutex_);
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    // Start() must have stored the thread before a quick body may free the object.
    { std::lock_guard lock(mutex_); }
    tCurrentThread = this;
    if (!Name.empty()) ::pthread_setname_np(::pthread_self(), Name.substr(0, 15).c_str());
    try {
        Execute();
    } catch (...) {
        // A body that fails ends its thread; nothing else is affected.
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (...) {}
    }
    const bool freeSelf = FreeOnTerminate;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    NotifyMain();
    if (freeSelf) delete this;
}

int TThread::WaitFor() {
    if (!started_) return ReturnValue;
    if (IsMainThread()) {
        // Keep serving the body's main-thread calls while waiting for it.
        while (!finished_) CheckSynchronize(10);
    } else {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_.load(); });
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return ReturnValue;
}

void TEvent::SetEvent() {
    {
        std::lock_guard lock(mutex_);
        signaled_ = true;
    }
    cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard lock(mutex_);
    signaled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == INFINITE)
        cv_.wait(lock, [&] { return signaled_; });
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return signaled_; }))
        return TWaitResult::wrTimeout;
    signaled_ = false;
    return TWaitResult::wrSignaled;
}

uint32_t GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void YieldThread() { std::this_thread::yield(); }

}  // namespace tsk
