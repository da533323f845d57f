import { describe, expect, it } from "vitest";

import { shortcutTexts } from "./keyNames";

describe("shortcutTexts", () => {
  const cases: Array<[string, string, string]> = [
    [
      "WebKitGTK on Linux",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
      "settings.hotkeyKeysLinux",
    ],
    [
      "Chromium on Linux",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
      "settings.hotkeyKeysLinux",
    ],
    [
      "Safari on macOS",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Safari/605.1.15",
      "settings.hotkeyKeys",
    ],
    [
      "Safari on an iPad",
      "Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
      "settings.hotkeyKeysLinux",
    ],
  ];
  it.each(cases)("%s names the keys of its keyboard", (_name, userAgent, keys) => {
    const texts = shortcutTexts(userAgent);
    expect(texts.keys).toBe(keys);
    expect(texts.hint).toBe(keys === "settings.hotkeyKeys" ? "settings.hotkeyHint" : "settings.hotkeyHintLinux");
  });
});
