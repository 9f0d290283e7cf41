# The trampoline table: one nested bundle's executable a row. The nested
# bundle lies below the main bundle's Contents; the relative directory leads
# from its Contents/MacOS back to the main bundle's MacOS, where the target is.
#
#          executable name              relative directory            target name       nested bundle
trampoline(tome-viewer-trampoline       ../../../MacOS                tome-viewer       "Tome Viewer.app")
trampoline(tome-edit-trampoline         ../../../../../MacOS          tome-edit         "Tome Viewer.app/Contents/Tome Edit.app")
trampoline(quireon-parallel-trampoline  ../../../../../../../MacOS    quireon-parallel  "Tome Viewer.app/Contents/Tome Edit.app/Contents/Quireon Worker.app")
