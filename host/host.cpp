#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace host {
namespace {

// The host's bookkeeping. The plug-in calls back on the host's thread only,
// so no lock is needed.
struct Ledger {
  std::map<void*, uint32_t> live;
  MemoryStats stats;
  uint64_t fail_countdown = 0;
};

Ledger& TheLedger() {
  static Ledger* ledger = new Ledger;  // outlives every static destructor
  return *ledger;
}

}  // namespace

void* HostAllocate(uint32_t size, int32_t /*one*/) {
  Ledger& ledger = TheLedger();
  if (ledger.fail_countdown != 0 && --ledger.fail_countdown == 0) {
    ++ledger.stats.failed;
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    ++ledger.stats.failed;
    return nullptr;
  }
  ledger.live[block] = size;
  ++ledger.stats.allocations;
  ++ledger.stats.live_blocks;
  ledger.stats.live_bytes += size;
  return block;
}

void HostRelease(void* block) {
  Ledger& ledger = TheLedger();
  auto it = ledger.live.find(block);
  if (it == ledger.live.end()) {
    ++ledger.stats.bad_releases;
    return;
  }
  ledger.stats.live_bytes -= it->second;
  --ledger.stats.live_blocks;
  ++ledger.stats.releases;
  ledger.live.erase(it);
  std::free(block);
}

MemoryStats HostMemoryStats() { return TheLedger().stats; }

void FailAllocationNumber(uint64_t n) { TheLedger().fail_countdown = n; }

void ReleaseAllHostBlocks() {
  while (!TheLedger().live.empty()) {
    HostRelease(TheLedger().live.begin()->first);
  }
}

HostInfo MakeHostInfo(const char* name, int32_t hostFlags) {
  HostInfo info = {};
  std::snprintf(info.hostName, sizeof(info.hostName), "%s", name);
  info.allocate = HostAllocate;
  info.release = HostRelease;
  info.hostFlags = hostFlags;
  return info;
}

Registration Register(const PluginModule& module, HostInfo& hostInfo) {
  Registration r;
  r.result0 = module.InitPlugin()(0, &hostInfo, &r.properties);
  TFIO_PluginProperties more = {};
  r.result1 = module.InitPlugin()(1, &hostInfo, &more);
  return r;
}

}  // namespace host
