// The codes form's submit: the store reads the secret field (bare secret or
// otpauth:// address) and refuses what does not give a usable secret; every
// failure shows the one message "codes.invalid" and keeps the fields.
import type { MessageKey } from "../../shell/i18n/catalogue";

export type AddAccount = (label: string, secret: string) => Promise<unknown>;

export type SubmitResult = { readonly added: true } | { readonly added: false; readonly error: MessageKey };

export async function submitAccount(add: AddAccount, label: string, secret: string): Promise<SubmitResult> {
  if (!secret.trim()) return { added: false, error: "codes.invalid" };
  try {
    const made = await add(label, secret);
    // The store makes nothing only for a blank name or secret, which the reading above refuses.
    if (made === null) return { added: false, error: "codes.invalid" };
    return { added: true };
  } catch {
    return { added: false, error: "codes.invalid" };
  }
}
