// The tasks view's store calls: a call that fails (a locked vault, a database
// error) is reported as one line in the view instead of going unnoticed, and
// the next call that succeeds clears it. Callers never see a rejection, so the
// view stays usable whatever failed.
import { asError, type CallArgs } from "../../bridge/channels";

export type StoreCall = <T = unknown>(op: string, args?: CallArgs) => Promise<T>;

export function reportingCalls(call: StoreCall, report: (message: string) => void): StoreCall {
  return <T>(op: string, args?: CallArgs) =>
    call<T>(op, args).then(
      (result) => {
        report("");
        return result;
      },
      (reason: unknown) => {
        report(asError(reason).message);
        return undefined as T;
      },
    );
}
