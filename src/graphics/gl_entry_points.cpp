#include "graphics/gl_entry_points.h"

bool gl_entry_points_ready() {
  // Each of these is a pointer that glewInit fills; a missing one would be a
  // call through null.
  return glGenBuffers && glDeleteBuffers && glBindBuffer && glBufferData &&
         glCreateProgram && glDeleteProgram && glCreateShader && glDeleteShader &&
         glShaderSource && glCompileShader && glGetShaderiv && glAttachShader &&
         glDetachShader && glLinkProgram && glGetProgramiv && glValidateProgram &&
         glBindAttribLocation && glUseProgram && glGetUniformLocation &&
         glUniform1i && glUniform3f && glUniform4f && glUniform4fv &&
         glEnableVertexAttribArray && glDisableVertexAttribArray &&
         glVertexAttribPointer && glActiveTexture;
}
