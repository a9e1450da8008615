#include "sfxpack/pack/WorkQueue.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

// Jobs of mixed costs.
std::vector<WorkQueue::Job> MixedJobs(size_t count)
{
    std::vector<WorkQueue::Job> jobs(count);
    for (size_t i = 0; i < count; i++)
        jobs[i].Cost = 1 + (i * 37) % 60;
    return jobs;
}

// The consumer gets every result in order, each job runs exactly
// once on a worker that runs nothing else at the time, and the jobs never
// hold more than the budget and the one job the consumer needs next.
TEST(WorkQueue, HandsOutEveryResultInOrderWithinTheBudget)
{
    struct Case {
        size_t Threads;
        uint64_t Budget;
    } cases[] = {{1, 1u << 30}, {4, 1u << 30}, {4, 100}, {8, 1}};
    for (const Case& c : cases) {
        const std::vector<WorkQueue::Job> jobs = MixedJobs(200);
        std::vector<std::atomic<int>> runs(jobs.size());
        std::vector<std::atomic<bool>> busy(c.Threads);
        std::atomic<uint64_t> held{0}, mostHeld{0};
        std::atomic<bool> workerShared{false};
        {
            WorkQueue queue(jobs, c.Threads, c.Budget, [&](size_t worker, size_t job, WorkQueue::Result* result) {
                if (busy[worker].exchange(true))
                    workerShared = true;
                runs[job]++;
                uint64_t now = held += jobs[job].Cost;
                for (uint64_t most = mostHeld; now > most && !mostHeld.compare_exchange_weak(most, now);) {
                }
                result->Ok = job % 7 != 0;
                result->Bytes.assign(job % 13, (unsigned char)job);
                busy[worker] = false;
            });
            for (size_t job = 0; job < jobs.size(); job++) {
                WorkQueue::Result result = queue.Take(job);
                EXPECT_EQ(result.Ok, job % 7 != 0) << job;
                EXPECT_EQ(result.Bytes, std::vector<unsigned char>(job % 13, (unsigned char)job)) << job;
                held -= jobs[job].Cost;
                queue.Finish(job);
            }
        }
        for (size_t job = 0; job < jobs.size(); job++)
            EXPECT_EQ(runs[job], 1) << "job " << job << ", " << c.Threads << " threads";
        EXPECT_FALSE(workerShared) << c.Threads << " threads";
        EXPECT_LE(mostHeld, c.Budget + 60) << c.Threads << " threads, budget " << c.Budget;
    }
}

// A consumer that stops (its first job failed) leaves the rest unstarted:
// with a budget below every job only the job it needs next may start.
TEST(WorkQueue, StartsNothingMoreOnceTheConsumerStops)
{
    std::atomic<int> runs{0};
    {
        WorkQueue queue(MixedJobs(50), 4, 0, [&](size_t, size_t, WorkQueue::Result* result) {
            runs++;
            result->Ok = false;
        });
        EXPECT_FALSE(queue.Take(0).Ok);
    }
    EXPECT_EQ(runs, 1);
}

} // namespace
