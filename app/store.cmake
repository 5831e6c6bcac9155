# Local database and page codec: not built yet.
