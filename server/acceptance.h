// The acceptance rule: which version of a record the server keeps when a device pushes one.
//
// For each (account, kind, id) the server keeps the version with the latest `updated_at`,
// compared as text (ISO 8601 UTC times compare correctly that way); equal times are broken
// by the greater `revision` text. A pushed version that loses is still reported accepted
// (the device has done its part), and the kept version is re-issued with a new sequence
// number so that the pushing device pulls it back and every device converges on the
// latest write.
#pragma once

#include <string_view>

namespace wendrix::server {

struct RecordVersion {
  std::string_view updated_at;
  std::string_view revision;
};

enum class PushVerdict {
  kStore,    // the pushed version is newer: store it with a new sequence number
  kReissue,  // the kept version is newer: keep it, give it a new sequence number
  kSame,     // the same version again (a repeated push): nothing changes
};

PushVerdict judge_push(const RecordVersion& kept, const RecordVersion& pushed);

}  // namespace wendrix::server
