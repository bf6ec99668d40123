// The computer's names as the layer reports them, from the system's host name
// and DNS domain. Shared by GetComputerName(Ex)A and NetWkstaGetInfo.
#pragma once

#include <string>

namespace orx::platform {

// First label of the system's host name ("build7" for "build7.corp.example").
std::string dns_host_label();
// The DNS domain: the rest of a dotted host name, else of the host's canonical
// name; empty when the machine has none.
std::string dns_domain();
// The NetBIOS form: the host label in upper case, at most 15 characters.
std::string netbios_computer_name();
// The NetBIOS form of the domain: its first label in upper case (empty when
// there is no domain).
std::string netbios_domain_name();

}  // namespace orx::platform
