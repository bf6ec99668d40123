// The plugin list rebuilt from the relay's offer: entries for this machine's
// Windows family only, ordered by their load order, with their auto-start and
// auto-download choices, and plugins already loaded recognised.
#pragma once

#include <cstddef>
#include <string>

namespace orx::plugins {

class plugin_host;
class plugin_manager;

// Whether an entry of that "flavor" is for this family: yes when either is
// empty, or when the family's first occurrence in the flavor is not
// preceded by "!".
bool flavor_taken(const std::string& flavor, const std::string& family);

// Where an entry with that "load_order" goes in a list of that size: at the
// end without one, else before the entry at that index (negative counts
// as 0), or at the end when there is none.
size_t load_order_position(const std::string& load_order, size_t list_size);

// GUI thread. Fetches the relay's list (its failure is thrown, the list
// stays empty) and rebuilds the host's plugin list, the manager's rows, and
// asks the manager to start the selected downloads.
void check_server_plugins(plugin_host& host, plugin_manager* manager);

}  // namespace orx::plugins
