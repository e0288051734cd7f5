/*
 * Builds the "targets" page from the store's summaries, for whichever list command calls it.
 */
#include "rpc/commands/api_target/target_list.h"

namespace rpc::commands::api_target {

TargetList list_targets(const feature::api_target::ApiTargetStoreInput& folders) {
  return list_result<"targets">(
      feature::api_target::list_api_target_summaries(folders.store_params()), std::nullopt,
      std::nullopt);
}

}  // namespace rpc::commands::api_target
