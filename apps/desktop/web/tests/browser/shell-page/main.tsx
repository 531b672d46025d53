// The shell with a stand-in pane per document, so its layout and close-guard
// tests need no DOCX engine: the stand-in is marked unsaved by a DOM event.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../styles/global.css';
import { App } from '../../../shell/App';
import { DocumentPanePlaceholder } from '../../DocumentPanePlaceholder';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App DocumentPane={DocumentPanePlaceholder} />
  </StrictMode>,
);
