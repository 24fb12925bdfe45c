// A worker pool for a list of tasks: at most a given number run at once, taken in list order,
// all under one child context that the first error cancels.
#pragma once

#include <cstddef>
#include <functional>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta {

// Called with the batch's shared context and the task's index. May be called from several
// threads at once.
using Task = std::function<Error(const Context& ctx, size_t index)>;

// Runs task(ctx, 0) ... task(ctx, count - 1) on up to limit threads (values below 1 count as
// 1), starting them in index order. ctx is a child of parent: the first task error is kept
// and cancels it, so running tasks can abort and no further task starts; later errors are
// dropped. Returns that first error, else parent's error when parent ended before every task
// had run (also when it ended once they were done), else the empty error. Tasks that finished
// before a failure keep their effects. Returns after every started task has returned.
Error runTasks(const Context& parent, size_t count, int limit, const Task& task);

// The number of processors this process may run on (its affinity mask, so a program pinned
// to two cores counts two), at least 1.
int usableProcessors();

}  // namespace quelta
