#include "graphics/shader_program.h"

#include <initializer_list>

namespace {

// Returns the shader's name, or kFailedShader when it did not compile. A
// failed shader object is deleted at once: nothing refers to it afterwards,
// and keeping it would leave it behind when the program is released.
GLuint compile_shader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0) return kFailedShader;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    glDeleteShader(shader);
    return kFailedShader;
  }
  return shader;
}

}  // namespace

void ShaderProgram::build(const char* vertex_source, const char* fragment_source) {
  program = glCreateProgram();
  if (program == 0) return;

  vertex_shader = compile_shader(GL_VERTEX_SHADER, vertex_source);
  if (vertex_shader == kFailedShader) return;
  glAttachShader(program, vertex_shader);

  fragment_shader = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
  if (fragment_shader == kFailedShader) return;
  glAttachShader(program, fragment_shader);

  // Every renderer feeds attribute 0.
  glBindAttribLocation(program, 0, "v");
  glLinkProgram(program);
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) return;
  linked_ = true;
  glValidateProgram(program);
  GLint valid = 0;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &valid);  // informative only
}

ShaderProgram::~ShaderProgram() {
  // A failed shader was deleted when its compile failed: its marker is not a
  // name and is never handed to OpenGL.
  for (GLuint shader : {vertex_shader, fragment_shader}) {
    if (shader == 0 || shader == kFailedShader) continue;
    if (program != 0) glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  if (program != 0) {
    // OpenGL keeps a program that is still current alive until another one
    // is made current; release it now, so nothing of ours outlives us.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (static_cast<GLuint>(current) == program) glUseProgram(0);
    glDeleteProgram(program);
  }
}
