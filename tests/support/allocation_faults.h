// The two kinds of allocation a fault loop fails in turn: the host's
// allocate, which the plug-in borrows, and the plug-in's own.
#pragma once

#include <cstdint>
#include <vector>

#include "host.h"

class AllocationFault {
 public:
  enum class Kind { kHost, kPlugin };
  explicit AllocationFault(Kind kind) : kind_(kind) {}

  static std::vector<AllocationFault> Both() {
    return {AllocationFault(Kind::kHost), AllocationFault(Kind::kPlugin)};
  }

  const char* Name() const { return kind_ == Kind::kHost ? "host" : "plug-in"; }

  // Makes the nth allocation of this kind from now fail.
  void Fail(uint64_t n) {
    host_failed_before_ = host::HostMemoryStats().failed;
    if (kind_ == Kind::kHost) {
      host::FailAllocationNumber(n);
    } else {
      host::FailPluginAllocationNumber(n);
    }
  }

  // True when the nth allocation was asked for since Fail(n).
  bool Reached(uint64_t n) const {
    return kind_ == Kind::kHost ? host::HostMemoryStats().failed > host_failed_before_
                                : host::PluginAllocationsAttempted() >= n;
  }

  // Makes no allocation of either kind fail.
  static void Stop() {
    host::FailAllocationNumber(0);
    host::FailPluginAllocationNumber(0);
  }

 private:
  Kind kind_;
  uint64_t host_failed_before_ = 0;
};
