/*
 * Fixes the job manager at one thread: starting clears every worker slot and leaves MultiThreaded
 * false, and stopping zeroes the active and queued job counts.
 */
#include "engine/job_threads.h"

void StartJobThreads(PJovraTrackerInstance instance) {
  TJovraTrackerJobManager& manager = instance->JobManager;
  manager.ThreadCount = 1;
  instance->MultiThreaded = manager.ThreadCount > 1;
  for (auto& thread : manager.JobThreads) {
    thread = nullptr;
  }
}

void StopJobThreads(PJovraTrackerInstance instance) {
  instance->MultiThreaded = false;
  instance->ActiveJobs = 0;
  instance->JobManager.JobCount = 0;
}
