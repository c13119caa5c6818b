#pragma once

// The Windows connection's route may name a SOCKS proxy; the Linux tools
// always connect straight, so here it has nothing to say.
struct ConnectionRoute {};
