// Parameter list and classification.
#include "parameter_list.h"

#include <limits>

#include "parameter_files.h"
#include "platform/block_file.h"
#include "platform/command_line.h"
#include "platform/heap.h"
#include "runtime_report.h"

ParameterListRecord ParameterList{nullptr, &ParameterList.head, 0};
// The cursor starts above every index, so the first list_get starts at head.
ListCursorRecord ListCursor{std::numeric_limits<EntryIndex>::max(), nullptr};
Name DestinationName;
Name SourcePath;
ExitHandler SavedExitHandler = nullptr;

namespace {

bool begins_with(const Name& text, std::string_view prefix) { return text.view().starts_with(prefix); }

void lower_case(Name& text)
{
    for (int i = 1; i <= text.length(); ++i) {
        char c = text.at(i);
        if (c >= 'A' && c <= 'Z') text.set_at(i, static_cast<char>(c - 'A' + 'a'));
    }
}

void make_entry(Name text)
{
    auto* entry = heap_new<ParameterEntry>();
    if (!(begins_with(text, "print-") || begins_with(text, "map-") || begins_with(text, "start-") ||
          begins_with(text, "version-")))
        insert_text(SourcePath.view(), text, position("-", text.view()) + 1);
    entry->text = text;
    list_append(ParameterList, entry);
}

}  // namespace

void collect_parameters()
{
    SavedExitHandler = NextExitHandler;
    NextExitHandler = unit_exit_handler;
    FileOpenMode = 0;
    ParameterList = ParameterListRecord{nullptr, &ParameterList.head, 0};
    DestinationName = Name();
    for (int i = 1; i <= param_count(); ++i) classify_parameter(Name(param_str(i)));
}

void classify_parameter(Name text)
{
    lower_case(text);
    if (begins_with(text, "paramin-")) {
        read_parameter_file(text);
    } else if (begins_with(text, "sourcepath-")) {
        SourcePath.assign(substring(text.view(), 12, 255));
        if (SourcePath == std::string_view(".")) SourcePath = Name();
        normalize_directory(SourcePath);
    } else if (begins_with(text, "=")) {
        DestinationName = split_option(text);
    } else if (begins_with(text, "/")) {
        // accepted and ignored
    } else {
        make_entry(text);
    }
}

Name split_option(const Name& text)
{
    int dash = position("-", text.view());
    int end = dash == 0 ? text.length() + 1 : dash;
    return Name(substring(text.view(), 2, end - 2));
}

void list_append(ParameterListRecord& list, ParameterEntry* entry)
{
    *list.tail = entry;
    list.tail = &entry->next;
    entry->next = nullptr;
    ++list.count;
}

Name list_get(EntryIndex index)
{
    if (index < ListCursor.index) ListCursor = ListCursorRecord{1, ParameterList.head};
    while (ListCursor.index < index && ListCursor.entry != nullptr) {
        ++ListCursor.index;
        ListCursor.entry = ListCursor.entry->next;
    }
    return ListCursor.entry == nullptr ? Name() : ListCursor.entry->text;
}

void normalize_directory(Name& path)
{
    while (!path.empty() && path.at(path.length()) == '\\') delete_text(path, path.length(), 1);
    if (!path.empty()) path.append('\\');
}
