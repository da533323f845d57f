// Lets a view open the sign-in or sign-out dialog that the application root owns.
import { inject, type InjectionKey } from "vue";

export interface AccountDialogs {
  openSignIn(): void;
  openSignOut(): void;
}

export const accountDialogKey: InjectionKey<AccountDialogs> = Symbol("accountDialogs");

export function useAccountDialogs(): AccountDialogs {
  const dialogs = inject(accountDialogKey);
  if (!dialogs) throw new Error("useAccountDialogs() needs the dialogs provided by the application root");
  return dialogs;
}
