// Which link addresses a note accepts, and which addresses found in typed or
// pasted text become links by themselves. Pure: no editor, no DOM.

/** Schemes a link may name; an address without a scheme (relative) is allowed too. */
export const allowedSchemes: readonly string[] = [
  "http", "https", "ftp", "ftps", "mailto", "tel", "callto", "sms", "cid", "xmpp",
];

/** The scheme automatic linking puts before an address typed without one. */
export const autolinkScheme = "http";

// Browsers drop these anywhere in an address before reading its scheme
// ("java\tscript:" is "javascript:"), so the check must drop them too.
const ignoredInAddress = /[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g;
const schemePrefix = /^([a-z][a-z0-9+.-]*):/i;

/** True when `href` may be a link's address: no scheme, or one of `allowedSchemes`. */
export function isAllowedAddress(href: string): boolean {
  const scheme = schemePrefix.exec(href.replace(ignoredInAddress, ""));
  return !scheme || allowedSchemes.includes(scheme[1]!.toLowerCase());
}

const ipv4 = /^\d{1,3}(\.\d{1,3}){3}$/;

/**
 * True when `address`, found in typed or pasted text, should become a link by
 * itself. An address written with a scheme ("http://localhost") always may;
 * one without a scheme may not be a bare host name without a dot ("localhost")
 * nor a bare IPv4 address ("10.0.0.1").
 */
export function shouldAutoLink(address: string): boolean {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(address)) return true;
  if (/^[a-z][a-z0-9+.-]*:/i.test(address) && !address.includes("@")) return true;
  const afterUser = address.slice(address.lastIndexOf("@") + 1);
  const host = afterUser.split(/[/?#:]/)[0] ?? "";
  return host.includes(".") && !ipv4.test(host);
}

/** What the link command does with the prompt's answer. */
export type LinkAnswer =
  | { readonly kind: "keep" } // cancelled, or an address that is refused: nothing changes
  | { readonly kind: "remove" }
  | { readonly kind: "set"; readonly href: string };

/** The link command's reading of the prompt's answer (null when cancelled). */
export function readLinkAnswer(answer: string | null): LinkAnswer {
  if (answer === null) return { kind: "keep" };
  if (answer === "") return { kind: "remove" };
  return isAllowedAddress(answer) ? { kind: "set", href: answer } : { kind: "keep" };
}

/** The prompt's prefilled text: the address of the link at the cursor, else "https://". */
export function linkPromptDefault(currentHref: unknown): string {
  return typeof currentHref === "string" && currentHref !== "" ? currentHref : "https://";
}
