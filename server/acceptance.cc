/*
 * Decides a push: the later updated_at text wins, and on equal times the greater revision text;
 * equal on both is a repeated push.
 */
#include "server/acceptance.h"

namespace wendrix::server {

PushVerdict judge_push(const RecordVersion& kept, const RecordVersion& pushed) {
  if (pushed.updated_at != kept.updated_at) {
    return pushed.updated_at > kept.updated_at ? PushVerdict::kStore : PushVerdict::kReissue;
  }
  if (pushed.revision != kept.revision) {
    return pushed.revision > kept.revision ? PushVerdict::kStore : PushVerdict::kReissue;
  }
  return PushVerdict::kSame;
}

}  // namespace wendrix::server
