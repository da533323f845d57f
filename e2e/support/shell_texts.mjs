// The texts the shell shows, per language, as a user reads them. Written out
// here rather than taken from the interface's catalogue, so a changed or lost
// translation fails a test.
export const shellTexts = {
  en: {
    tabs: ["Notes", "Tasks", "Calendar", "Clipboard", "Codes", "Translator", "Settings"],
    services: "Services",
    taglines: [
      "Your private workspace",
      "Tasks and subtasks without the clutter",
      "Plan tasks across your day",
      "Last 10 copies",
      "One-time 2FA codes",
      "Private English and Russian translation",
      "Language, appearance and account",
    ],
    sync: { idle: "Synced", syncing: "Syncing…", offline: "Offline", error: "Sync error" },
    settings: {
      eyebrow: "Wendrix preferences",
      title: "Settings",
      rowLabels: ["Language", "Theme", "Sign in"],
      rowValues: ["EN", "Dark", "→"],
      shortcut: {
        title: "Keyboard shortcut",
        // The pages run on Linux: the keys of its keyboard.
        keys: "Alt+Space",
        hint: "Alt+Space works from any app, even when Wendrix is hidden.",
        choices: [
          { title: "Quick task", hint: "Shows the capture bar to add a task" },
          { title: "Show or hide Wendrix", hint: "Opens and closes the Wendrix panel" },
        ],
      },
    },
    light: "Light",
    dark: "Dark",
    signIn: "Sign in",
    signOut: "Sign out",
  },
  ru: {
    tabs: ["Заметки", "Задачи", "Календарь", "Буфер обмена", "Коды", "Переводчик", "Настройки"],
    services: "Сервисы",
    taglines: [
      "Ваше личное рабочее пространство",
      "Задачи и подзадачи без лишнего",
      "Планируйте задачи на день",
      "Последние 10 копий",
      "Одноразовые коды 2FA",
      "Приватный перевод между английским и русским",
      "Язык, оформление и аккаунт",
    ],
    sync: { idle: "Синхронизировано", syncing: "Синхронизация…", offline: "Нет сети", error: "Ошибка синхронизации" },
    settings: {
      eyebrow: "Настройки Wendrix",
      title: "Настройки",
      rowLabels: ["Язык", "Тема", "Войти"],
      rowValues: ["RU", "Тёмная", "→"],
      shortcut: {
        title: "Сочетание клавиш",
        keys: "Alt+Space",
        hint: "Alt+Space работает в любом приложении, даже когда Wendrix скрыт.",
        choices: [
          { title: "Быстрая задача", hint: "Открывает строку ввода новой задачи" },
          { title: "Показать или скрыть Wendrix", hint: "Открывает и закрывает панель Wendrix" },
        ],
      },
    },
  },
};

// The services headline is English in every language.
export const servicesHeadline = "Everything you need.\nNothing you don’t.";
