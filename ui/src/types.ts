// The native records the page reads, with the field names of their JSON answers.

/** One source as list_sources and add_source answer it. */
export interface SourceEntry {
  id: number;
  path: string;
  kind: 'folder' | 'disk' | 'takeout_zip' | 'takeout_folder' | 'amazon' | 'icloud';
  read_only: boolean;
  placeholders: number;
  packages: number;
  files: number;
}
