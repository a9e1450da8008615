// A small work queue: jobs (the packer's: a file, or a piece of one) run on
// a few worker threads, and each job's result handed to the one consumer in
// job order.
//
// The workers take the largest jobs first, so that no large job is left to
// run alone at the end. A job holds its cost (the memory its file takes)
// from its start until the consumer is done with it, and a worker starts a
// job only while what the jobs hold stays within the memory budget; the job
// the consumer needs next is always started, so the consumer never waits for
// a job that nobody may start.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sfxpack/Failure.h"

class WorkQueue {
public:
    struct Job {
        uint64_t Cost = 0;
    };

    struct Result {
        bool Ok = false;
        std::vector<unsigned char> Bytes;
        Failure Error;
    };

    // Runs one job on worker number worker (0 to threads - 1). A worker runs
    // one job at a time, so state kept per worker needs no lock.
    using Run = std::function<void(size_t worker, size_t job, Result* result)>;

    // Starts the workers at once.
    WorkQueue(std::vector<Job> jobs, size_t threads, uint64_t memoryBudget, Run run);
    // Lets the workers end the jobs they are running, starts no others and
    // waits for the workers.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Waits for the result of a job.
    Result Take(size_t job);
    // The consumer is done with a job: what the job held is free, and the
    // next job is the one it needs now. Called for every job in order.
    void Finish(size_t job);

private:
    bool Claim(std::unique_lock<std::mutex>& lock, size_t* job);
    void Work(size_t worker);

    std::vector<Job> jobs_;
    uint64_t memoryBudget_;
    Run run_;
    std::vector<size_t> order_; // the jobs, largest first
    size_t cursor_ = 0;         // in order_: every job before it has started

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> started_;
    std::vector<char> done_;
    std::vector<Result> results_;
    uint64_t held_ = 0;
    size_t next_ = 0; // the job the consumer needs next
    bool stop_ = false;

    std::vector<std::thread> workers_; // last: they start once the rest is set
};
