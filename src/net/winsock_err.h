// The socket layer's one exception: every failure of a host lookup, socket
// or connection is thrown as an empty CWinsockErr, whatever the platform.
// Callers catch it by reference and turn it into their own code.
#pragma once

class CWinsockErr {};
