// The headless UI kit in one include: controls, containers, lists, edits, menus, the paint
// manager, the dialog builder, the window classes and the drawing layers. See each header for
// its thread rules.
#pragma once

#include "uikit/builder.h"
#include "uikit/combo.h"
#include "uikit/containers.h"
#include "uikit/control.h"
#include "uikit/controls.h"
#include "uikit/edit.h"
#include "uikit/gdi.h"
#include "uikit/gdiplus.h"
#include "uikit/keyboard.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "uikit/screen.h"
#include "uikit/ui_base.h"
#include "uikit/window.h"
