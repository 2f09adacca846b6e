#pragma once
// OpenGL through GLEW. Everything in this folder includes OpenGL from here.
#include <GL/glew.h>

// True when the OpenGL 1.5 to 2.0 entry points the renderers use have been
// loaded (glewInit ran with a current context that offers them). A renderer
// whose init finds them missing stays inert: it makes no OpenGL call at all,
// and its draw only empties its queue.
bool gl_entry_points_ready();
