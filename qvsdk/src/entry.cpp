// libqvsdk.so's own translation unit: everything else comes from qvsdk_core, linked whole.
