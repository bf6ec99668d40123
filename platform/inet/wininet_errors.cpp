// The message table of the built-in "wininet.dll": its 12xxx codes.
#include <wininet.h>

#include "platform/inet/wininet_errors.h"
#include "platform/kernel/error_internal.h"

#include <iterator>

namespace orx::platform::inet {
namespace {

// Pairs WinINet error codes with English message texts and hands the table to the kernel layer's
// error text registry under the module name. The data is constant and in static storage, so the
// rows and the strings they point to stay valid for as long as the program runs. Rows stand in
// ascending order of code, from 12001 to 12169, and each text ends in a carriage return and line
// feed, as system messages do. General codes such as ERROR_INVALID_PARAMETER have no row here,
// although WinINet functions set them too.
constexpr error_text wininet_texts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more Internet handles could be allocated.\r\n"},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out.\r\n"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the Internet functions.\r\n"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid.\r\n"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol.\r\n"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved.\r\n"},
    {ERROR_INTERNET_INVALID_OPTION, "The option is not valid.\r\n"},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length of the option is wrong for its type.\r\n"},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was cancelled, most likely because the handle was closed.\r\n"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for this operation.\r\n"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "The operation cannot be carried out in the handle's present state.\r\n"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established.\r\n"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was ended abnormally.\r\n"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset.\r\n"},
    {ERROR_INTERNET_FORCE_RETRY, "The request must be sent again.\r\n"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The server's certificate has expired or is not yet valid.\r\n"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The server's certificate was issued for another name.\r\n"},
    {ERROR_INTERNET_INVALID_CA, "The server's certificate was issued by an authority that is not trusted.\r\n"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be found.\r\n"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server's response could not be parsed.\r\n"},
    {ERROR_HTTP_INVALID_HEADER, "The header is not valid.\r\n"},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request for header information is not valid.\r\n"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "The secure connection with the server failed.\r\n"},
    {ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT, "The proxy auto-configuration script has an error.\r\n"},
    {ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT, "The proxy auto-configuration script could not be downloaded.\r\n"},
    {ERROR_INTERNET_SEC_INVALID_CERT, "The server's certificate is not valid.\r\n"},
};

}  // namespace

// Nothing in the table takes effect by itself: its texts are handed over only when this function
// is called.
void register_wininet_error_texts() {
  // The row count is taken from the array itself, so a new row needs no second change here. The
  // name is passed without ".dll".
  register_module_error_texts("wininet", wininet_texts, std::size(wininet_texts));
}

}  // namespace orx::platform::inet
