// Fills a data directory with a realistic workspace of N records through the
// store's own operations (tasks over a few sections, subtasks, notes of about
// 1 KB, folders), for measuring the interface against a large workspace.
//   wendrix_seed_workspace --data-dir DIR --records 10000
#include <CLI/CLI.hpp>

#include <iostream>

#include "core/workspace_files.h"

int main(int argc, char** argv) {
  CLI::App app{"Fills a Wendrix data directory with a large workspace"};
  std::string data_dir;
  int records = 10000;
  app.add_option("--data-dir", data_dir, "Data directory")->required();
  app.add_option("--records", records, "How many records to add")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    auto w = wendrix::open_workspace(data_dir);
    auto& store = *w.store;
    std::vector<std::string> sections;
    for (const char* name : {"Work", "Home", "Reading", "Errands"}) {
      if (auto id = store.create_task_section(name)) sections.push_back(*id);
    }
    std::vector<std::string> folders;
    for (const char* name : {"Projects", "Journal", "Recipes"}) {
      if (auto id = store.create_folder(name)) folders.push_back(*id);
    }
    std::string text;
    while (text.size() < 900) text += "plan review draft call write check send buy read fix ";
    const std::string document =
        nlohmann::json{{"type", "doc"},
                       {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}}
            .dump();
    std::optional<std::string> last_root;
    for (int i = 0; static_cast<int>(sections.size() + folders.size()) + i < records; ++i) {
      if (i % 10 < 6) {
        // Every fifth task is a subtask of the task before it, in that task's section.
        const bool subtask = i % 5 == 4 && last_root;
        const auto id = store.create_task(
            "Task " + std::to_string(i) + " " + text.substr(0, 60), subtask ? last_root : std::nullopt,
            subtask ? std::nullopt : std::optional<std::string>(sections[i % sections.size()]));
        if (!subtask) last_root = id;
      } else {
        const auto id = store.create_note(std::optional<std::optional<std::string>>(folders[i % folders.size()]),
                                          "Note " + std::to_string(i));
        if (id) store.update_note(*id, "Note " + std::to_string(i), document);
      }
    }
    std::cout << "Added " << records << " records to " << data_dir << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
