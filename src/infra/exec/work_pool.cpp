/*
 * Hands the options to the ElasticPool, which starts the minimum threads.
 */
#include "infra/exec/work_pool.h"

namespace infra::exec {

WorkPool::WorkPool(ElasticPool::Options options) : pool_(std::move(options)) {}

}  // namespace infra::exec
