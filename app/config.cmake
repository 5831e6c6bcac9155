# Configuration, service addresses and log: not built yet.
