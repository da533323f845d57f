// The sign-in dialog's state and steps, apart from its markup. The fields keep
// their values while the dialog is closed; only `back` resets them. The page
// never holds a session: the store asks the server for a code (`requestCode`)
// and checks it and signs in (`login`).
import { reactive } from "vue";
import { asError } from "../../bridge/channels";

export type AuthStep = "email" | "code";

export interface AuthFields {
  email: string;
  code: string;
  step: AuthStep;
  busy: boolean;
  error: string;
  testCode: string;
}

export type StoreCall = (op: string, args: Readonly<Record<string, unknown>>) => Promise<unknown>;

export interface AuthFlow {
  readonly fields: AuthFields;
  /** Asks for a code; on success moves to the code step. */
  submitEmail(): Promise<void>;
  /** Checks the code and signs in; true when signed in (the dialog then closes). */
  submitCode(): Promise<boolean>;
  /** The code step's back button: the e-mail step with code, test code and error emptied. */
  back(): void;
  /** Copies the test code into the code field. */
  useTestCode(): void;
}

/** Exactly six digits 0 to 9. */
export function isSixDigitCode(code: string): boolean {
  return /^[0-9]{6}$/.test(code);
}

function debugCodeOf(result: unknown): string {
  const code = typeof result === "object" && result !== null ? (result as { debug_code?: unknown }).debug_code : undefined;
  if (typeof code === "string") return code;
  return typeof code === "number" ? String(code) : "";
}

export function createAuthFlow(call: StoreCall): AuthFlow {
  const fields = reactive<AuthFields>({ email: "", code: "", step: "email", busy: false, error: "", testCode: "" });

  async function run(step: () => Promise<void>): Promise<boolean> {
    fields.busy = true;
    fields.error = "";
    try {
      await step();
      return true;
    } catch (reason) {
      fields.error = asError(reason).message;
      return false;
    } finally {
      fields.busy = false;
    }
  }

  return {
    fields,
    async submitEmail() {
      if (fields.busy || fields.email.trim() === "") return;
      await run(async () => {
        const result = await call("requestCode", { email: fields.email });
        fields.testCode = debugCodeOf(result);
        fields.step = "code";
      });
    },
    async submitCode() {
      if (fields.busy || !isSixDigitCode(fields.code)) return false;
      return run(async () => {
        await call("login", { email: fields.email, code: fields.code });
      });
    },
    back() {
      fields.step = "email";
      fields.code = "";
      fields.testCode = "";
      fields.error = "";
    },
    useTestCode() {
      fields.code = fields.testCode;
    },
  };
}
