#include "sfxpack/pack/WorkQueue.h"

#include <algorithm>

WorkQueue::WorkQueue(std::vector<Job> jobs, size_t threads, uint64_t memoryBudget, Run run)
    : jobs_(std::move(jobs)),
      memoryBudget_(memoryBudget),
      run_(std::move(run)),
      started_(jobs_.size(), 0),
      done_(jobs_.size(), 0),
      results_(jobs_.size())
{
    for (size_t i = 0; i < jobs_.size(); i++)
        order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return jobs_[a].Cost > jobs_[b].Cost; });
    for (size_t worker = 0; worker < threads; worker++)
        workers_.emplace_back([this, worker] { Work(worker); });
}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

WorkQueue::Result WorkQueue::Take(size_t job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_[job] != 0; });
    return std::move(results_[job]);
}

void WorkQueue::Finish(size_t job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= jobs_[job].Cost;
        next_ = job + 1;
    }
    changed_.notify_all();
}

// The next job in order that fits the budget; when none fits, the one the
// consumer needs next if nobody has started it, else a wait for a change.
bool WorkQueue::Claim(std::unique_lock<std::mutex>& lock, size_t* job)
{
    for (;;) {
        while (cursor_ < order_.size() && started_[order_[cursor_]])
            cursor_++;
        if (stop_ || cursor_ == order_.size())
            return false;
        size_t i = order_[cursor_];
        if (i != next_ && held_ + jobs_[i].Cost > memoryBudget_) {
            bool consumerWaits = next_ < jobs_.size() && !started_[next_];
            if (!consumerWaits) {
                changed_.wait(lock);
                continue;
            }
            i = next_;
        }
        started_[i] = 1;
        held_ += jobs_[i].Cost;
        *job = i;
        return true;
    }
}

void WorkQueue::Work(size_t worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    size_t job = 0;
    while (Claim(lock, &job)) {
        lock.unlock();
        Result result;
        run_(worker, job, &result);
        lock.lock();
        results_[job] = std::move(result);
        done_[job] = 1;
        changed_.notify_all();
    }
}
