# HTTP request layer: not built yet.
